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
