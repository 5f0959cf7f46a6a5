# A character-by-character parser for a JSON-like format (objects, arrays,
# strings with escapes, numbers, literals), written the way hand-rolled
# parsers are: an index into the text and one-character comparisons.


class Parser:
    def __init__(self, text):
        self.text = text
        self.i = 0

    def skip(self):
        text = self.text
        i = self.i
        while i < len(text) and text[i] in " \t\n\r":
            i += 1
        self.i = i

    def value(self):
        self.skip()
        c = self.text[self.i]
        if c == "{":
            return self.obj()
        if c == "[":
            return self.arr()
        if c == '"':
            return self.string()
        if c == "t" and self.text.startswith("true", self.i):
            self.i += 4
            return True
        if c == "f" and self.text.startswith("false", self.i):
            self.i += 5
            return False
        if c == "n" and self.text.startswith("null", self.i):
            self.i += 4
            return None
        return self.number()

    def obj(self):
        self.i += 1
        out = {}
        self.skip()
        if self.text[self.i] == "}":
            self.i += 1
            return out
        while True:
            self.skip()
            key = self.string()
            self.skip()
            if self.text[self.i] != ":":
                raise ValueError(f"colon expected at {self.i}")
            self.i += 1
            out[key] = self.value()
            self.skip()
            c = self.text[self.i]
            self.i += 1
            if c == "}":
                return out
            if c != ",":
                raise ValueError(f"comma expected at {self.i}")

    def arr(self):
        self.i += 1
        out = []
        self.skip()
        if self.text[self.i] == "]":
            self.i += 1
            return out
        while True:
            out.append(self.value())
            self.skip()
            c = self.text[self.i]
            self.i += 1
            if c == "]":
                return out
            if c != ",":
                raise ValueError(f"comma expected at {self.i}")

    def string(self):
        text = self.text
        i = self.i + 1
        chars = []
        while True:
            c = text[i]
            if c == '"':
                break
            if c == "\\":
                i += 1
                e = text[i]
                chars.append("\n" if e == "n" else "\t" if e == "t" else e)
            else:
                chars.append(c)
            i += 1
        self.i = i + 1
        return "".join(chars)

    def number(self):
        text = self.text
        start = self.i
        i = start
        while i < len(text) and (text[i].isdigit() or text[i] in "-+.eE"):
            i += 1
        self.i = i
        s = text[start:i]
        if "." in s or "e" in s or "E" in s:
            return float(s)
        return int(s)


def make_doc(n):
    items = []
    for i in range(n):
        ok = "true" if i % 3 else "false"
        items.append(
            f'{{"id": {i}, "name": "item \\"{i}\\"", "tags": ["a{i % 10}", "b", "c\\n"], '
            f'"price": {i % 100}.{i % 97:02d}, "ok": {ok}, "next": null, "dims": {{"w": {i % 13}, "h": -{i % 7}}}}}'
        )
    return "[\n  " + ",\n  ".join(items) + "\n]"


doc = make_doc(2500)
total = 0.0
count = 0
for _ in range(2):
    data = Parser(doc).value()
    count += len(data)
    for rec in data:
        total += rec["price"] + rec["dims"]["w"] - rec["dims"]["h"] + len(rec["name"]) + rec["ok"]
print(count, round(total, 2), data[7]["name"], data[7]["tags"])
