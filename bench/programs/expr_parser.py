# A tokenizer and recursive-descent parser for an arithmetic language with
# variables, calls and comparisons, building an AST of small classes, then
# an evaluator walking it.


class Token:
    __slots__ = ("kind", "text")

    def __init__(self, kind, text):
        self.kind = kind
        self.text = text


def tokenize(src):
    tokens = []
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c in " \t\n":
            i += 1
        elif c.isdigit():
            j = i
            while j < n and src[j].isdigit():
                j += 1
            tokens.append(Token("num", src[i:j]))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            tokens.append(Token("name", src[i:j]))
            i = j
        elif c in "<>=!" and i + 1 < n and src[i + 1] == "=":
            tokens.append(Token("op", src[i:i + 2]))
            i += 2
        else:
            tokens.append(Token("op", c))
            i += 1
    tokens.append(Token("eof", ""))
    return tokens


class Num:
    def __init__(self, v):
        self.v = v

    def eval(self, env):
        return self.v


class Var:
    def __init__(self, name):
        self.name = name

    def eval(self, env):
        return env[self.name]


class BinOp:
    def __init__(self, op, left, right):
        self.op = op
        self.left = left
        self.right = right

    def eval(self, env):
        a = self.left.eval(env)
        b = self.right.eval(env)
        op = self.op
        if op == "+":
            return a + b
        if op == "-":
            return a - b
        if op == "*":
            return a * b
        if op == "/":
            return a // b if b else 0
        if op == "%":
            return a % b if b else 0
        if op == "<":
            return int(a < b)
        if op == ">":
            return int(a > b)
        if op == "==":
            return int(a == b)
        if op == "<=":
            return int(a <= b)
        return int(a != b)


class Call:
    def __init__(self, name, args):
        self.name = name
        self.args = args

    def eval(self, env):
        vals = [a.eval(env) for a in self.args]
        if self.name == "max":
            return max(vals)
        if self.name == "min":
            return min(vals)
        return sum(vals)


class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos]

    def next(self):
        t = self.tokens[self.pos]
        self.pos += 1
        return t

    def expect(self, text):
        t = self.next()
        if t.text != text:
            raise SyntaxError(f"expected {text!r}, got {t.text!r}")

    def comparison(self):
        left = self.expr()
        while self.peek().text in ("<", ">", "==", "<=", ">=", "!="):
            op = self.next().text
            left = BinOp(op, left, self.expr())
        return left

    def expr(self):
        left = self.term()
        while self.peek().text in ("+", "-"):
            op = self.next().text
            left = BinOp(op, left, self.term())
        return left

    def term(self):
        left = self.factor()
        while self.peek().text in ("*", "/", "%"):
            op = self.next().text
            left = BinOp(op, left, self.factor())
        return left

    def factor(self):
        t = self.next()
        if t.kind == "num":
            return Num(int(t.text))
        if t.kind == "name":
            if self.peek().text == "(":
                self.next()
                args = [self.comparison()]
                while self.peek().text == ",":
                    self.next()
                    args.append(self.comparison())
                self.expect(")")
                return Call(t.text, args)
            return Var(t.text)
        if t.text == "(":
            e = self.comparison()
            self.expect(")")
            return e
        if t.text == "-":
            return BinOp("-", Num(0), self.factor())
        raise SyntaxError(f"unexpected {t.text!r}")


def make_source(k):
    parts = []
    for i in range(40):
        a = (i * 7 + k) % 13
        parts.append(f"(x{i % 3} * {a + 1} + max(y, {i}, z - {a})) % {a + 3}")
    return " + ".join(parts) + " > sum(x0, x1, x2) * 3"


total = 0
nodes = 0
for k in range(300):
    src = make_source(k)
    tree = Parser(tokenize(src)).comparison()
    for x in range(5):
        env = {"x0": x, "x1": x + k, "x2": k % 7, "y": 3, "z": x * 2}
        total += tree.eval(env)
    nodes += len(src)
print(total, nodes)
