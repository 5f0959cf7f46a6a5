# re: empty matches next to other matches, replacement templates, split
# with groups, flags and the translated pattern syntax.
# obrix-wording: None ['1'] ['1', '٣'] ['', ''] => <re.Match object; span=(0, 2), match='éa'> ['1', '٣'] ['1', '٣'] ['', '']
# obrix-wording: re.compile('a', re.IGNORECASE|re.MULTILINE) 32 34 256 => re.compile('a', re.IGNORECASE|re.MULTILINE) 0 0 256
import re

print(re.sub('x*', '-', 'abc'), re.sub('x*', '-', 'abxd'), re.findall('x*', 'abxd'), re.split('x*', 'axbc'))
print(re.findall('', 'ab'), re.sub('', '-', 'ab'), [m.span() for m in re.finditer(r'\b', 'ab cd')], re.split(r'\b', 'ab cd'))
print(re.sub('(a)(b)', r'\2\1', 'ab'), re.sub('(a)(b)', r'\g<2>\g<0>', 'ab'), repr(re.sub('(a)(b)', r'x\ny$0\\', 'ab')))
print(re.sub('(?P<n>a)', r'[\g<n>]', 'cab'), repr(re.sub('a', r'\-', 'a')), re.sub('(a)|b', r'<\1>', 'ab'), re.sub('(a)', r'\101', 'a'))
for t in [r'\9', r'\q', '\\', r'\g<', r'\g<1', r'\g<x>', r'\g<-1>', r'\g<>']:
    try:
        print(repr(re.sub('(a)', t, 'a')))
    except (re.error, IndexError) as e:
        print("error" if isinstance(e, re.error) else repr(e).partition("(")[0], e)
print(re.split('(,)', 'a,b,c'), re.split('(a)|b', 'xbxax'), re.split(',', 'a,b', maxsplit=-1), re.compile('(-)').split('1-2-3', 1))
print(re.compile('a', re.I | re.M), re.compile('a').flags, re.compile('(?i)a').flags, re.compile('a', re.A).flags)
print(re.match(r'\w+', 'éa', re.A), re.findall(r'\d', '1٣', re.ASCII), re.findall(r'\d', '1٣'), re.findall('^', 'a\n', re.M))
print(re.search('a$', 'a\n').span(), re.search(r'a\Z', 'a\n'), re.match('(?x) a b # c', 'ab').group(), re.findall('a{,2}', 'aaa'))
print(re.match(r'(?P<q>[\'"]).*?(?P=q)', '"hi" x').group(), re.match(r'(a)?(?(1)b|c)', 'c').group(), re.findall(r'[\]\-^]', 'a]-^'))
print(re.findall(r'\u00e9|\x41|\101', 'éA'), re.fullmatch(r'a|ab', 'ab').group(), re.match(r'a++b', 'aab').group(), re.findall('a{', 'a{'))
for p in ['(a', '*a', 'a**', '[z-a]', r'\q', ')', '[a', r'\x4', r'(a)\2', '(?P<1a>x)', '(?<n>a)', 'a{2,1}',
          '(?P<n>a)(?P<n>b)', '(?P=m)', '(*ACCEPT)', 'a\n(', '(?i)a(?m)b', '(?<=a+)b']:
    # The texts differ on purpose (the engine's "Parsing error at position"
    # form); that each of these is refused is what both must agree on.
    try:
        print(repr(p), re.compile(p).pattern)
    except re.error as e:
        print(repr(p), "re.error")
m = re.search('(b)(x)?', 'ééab')
print(m, m.span(), m.span(2), m.string, re.match(r'(?P<k>\w+)=(?P<v>\d+)?', 'k=').groupdict('-'))
