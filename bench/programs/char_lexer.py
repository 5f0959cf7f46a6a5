# A state-machine lexer iterating a source text one character at a time
# (for c in text), classifying characters by membership in strings,
# building tokens with lists and join, counting kinds in a dict.

KEYWORDS = {"def", "return", "if", "else", "while", "for", "in", "class"}


def lex(text):
    tokens = []
    kinds = {}
    buf = []
    state = "start"
    for c in text + "\n":
        if state == "name":
            if c.isalnum() or c == "_":
                buf.append(c)
                continue
            word = "".join(buf)
            kind = "kw" if word in KEYWORDS else "name"
            tokens.append((kind, word))
            kinds[kind] = kinds.get(kind, 0) + 1
            state = "start"
        elif state == "num":
            if c in "0123456789":
                buf.append(c)
                continue
            tokens.append(("num", int("".join(buf))))
            kinds["num"] = kinds.get("num", 0) + 1
            state = "start"
        elif state == "str":
            if c == '"':
                tokens.append(("str", "".join(buf)))
                kinds["str"] = kinds.get("str", 0) + 1
                state = "start"
            else:
                buf.append(c)
            continue
        if c == " " or c == "\n" or c == "\t":
            continue
        if c.isalpha() or c == "_":
            state, buf = "name", [c]
        elif c in "0123456789":
            state, buf = "num", [c]
        elif c == '"':
            state, buf = "str", []
        else:
            tokens.append(("op", c))
            kinds["op"] = kinds.get("op", 0) + 1
    return tokens, kinds


SNIPPET = '''
def area(shape, scale):
    if shape == "square":
        return scale * scale + 0
    else:
        while scale > 10:
            scale = scale - 3
        return [scale, 2 * scale, "tail"]
class Box:
    def size(self, k): return self.w * k + 42
'''
text = "".join(SNIPPET.replace("scale", f"s{i}") for i in range(700))
tokens, kinds = lex(text)
nums = sum(v for k, v in tokens if k == "num")
print(len(tokens), sorted(kinds.items()), nums, tokens[:4])
