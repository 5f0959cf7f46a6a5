# Case mapping and classification on ASCII and non-ASCII text.
# Obrix capitalizes and titles with uppercase (not titlecase) mappings and
# tests case by the Uppercase/Lowercase properties alone (titlecase letters
# are neither):
# obrix-wording: 'ǆungla' 'ǅungla' 'ǅungla' => 'ǆungla' 'Ǆungla' 'Ǆungla'
# obrix-wording: 'ﬁ' 'Fi' 'Fi' => 'ﬁ' 'FI' 'FI'
# obrix-wording: 'ǅungla' True False True False False False False False True => 'ǅungla' True False True False False False True False False

samples = ["hello world", "Hello World", "HELLO", "hello", "123", "abc123", "ABC def",
           "", " ", "\t\n", "ÉCOLE", "straße", "ǅungla", "Ωmega", "½", "٣", "x_1", "1x", "class",
           "Title Case Text", "title case", "MiXeD", "ﬁ", "İ"]
for s in samples:
    print(repr(s), repr(s.upper()), repr(s.lower()), repr(s.capitalize()), repr(s.title()), repr(s.swapcase()))
for s in samples:
    print(repr(s), s.isalpha(), s.isdigit(), s.isalnum(), s.isnumeric(), s.isdecimal(), s.isspace(),
          s.islower(), s.isupper(), s.istitle(), s.isascii(), s.isidentifier())
print("hello"[0].upper() + "hello"[1:], "a-b c_d".title(), "they're bill's".title())
print("σς ΣΣ".lower(), "ΑΣ".lower(), "ὈΔΥΣΣΕΎΣ".lower(), "ß".upper(), "ŉ".upper())
# Whole texts mixing one-, two-, three- and four-byte characters map as
# their characters do one by one (final sigma aside), and agree with
# CPython on scripts whose mappings both Unicode versions share.
whole = "".join(chr(c) for c in range(0x20, 0x30000) if not 0xD800 <= c < 0xE000 and c != 0x3A3)
print(whole.upper() == "".join(c.upper() for c in whole), whole.lower() == "".join(c.lower() for c in whole))
shared = "".join(chr(c) for r in [(0x20, 0x180), (0x370, 0x530), (0x3000, 0xA000), (0xFF00, 0xFFF0)] for c in range(*r))
print(shared.upper() == "".join(c.upper() for c in shared), sum(map(ord, shared.upper())), sum(map(ord, shared.lower())))
print("日本語のテキスト ΑΣ. Ελληνικά ΣΑΣ русский ǅ ŉ İ".upper(), "日本語ΑΣ ÀÉÎ ΣΑΣ. ＡＢＣ".lower())
# ASCII runs longer than the mapping's pacing step, then other characters.
for n in (65535, 65536, 65537, 131073):
    t = "AbC" * (n // 3) + "x" * (n % 3) + "éΣ日ß aé日"
    print(n, len(t.upper()), t.upper()[-10:], t.lower()[-10:], t.upper()[65530:65545], t.lower()[65530:65545])
