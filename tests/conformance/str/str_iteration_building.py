# Building strings: caesar cipher, run-length encoding, word wrapping,
# character histograms, camel/snake case conversion.


def caesar(text, shift):
    out = []
    for ch in text:
        if ch.isalpha() and ch.isascii():
            base = ord("A") if ch.isupper() else ord("a")
            out.append(chr((ord(ch) - base + shift) % 26 + base))
        else:
            out.append(ch)
    return "".join(out)


print(caesar("Hello, World!", 3), caesar(caesar("Round Trip", 13), 13))


def rle(text):
    if not text:
        return ""
    out = []
    prev, count = text[0], 1
    for ch in text[1:]:
        if ch == prev:
            count += 1
        else:
            out.append(f"{count}{prev}")
            prev, count = ch, 1
    out.append(f"{count}{prev}")
    return "".join(out)


print(rle("aaabccddddde"), rle(""), rle("x"), rle("ééé日日"))


def wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = line + " " + word if line else word
    if line:
        lines.append(line)
    return lines


for ln in wrap("the quick brown fox jumps over the lazy dog and keeps running far away", 20):
    print("|" + ln.ljust(20) + "|")


def snake(name):
    out = ""
    for i, ch in enumerate(name):
        if ch.isupper() and i:
            out += "_"
        out += ch.lower()
    return out


def camel(name):
    parts = name.split("_")
    return parts[0] + "".join(p.capitalize() for p in parts[1:])


print(snake("parseHttpResponseCode"), camel("parse_http_response_code"), camel(snake("roundTrip")))
hist = {}
for ch in "hello world".replace(" ", ""):
    hist[ch] = hist.get(ch, 0) + 1
for ch in sorted(hist):
    print(ch, "#" * hist[ch])
vowels = sum(1 for ch in "Programming Language" if ch.lower() in "aeiou")
print(vowels, "".join(ch for ch in "a1b2c3" if ch.isdigit()), "-".join("abc").upper())
