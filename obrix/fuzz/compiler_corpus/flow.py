def f(n):
    out = []
    while n:
        try:
            if n % 3 == 0:
                return out
            with ctx() as c:
                out.append(c)
                if n > 10:
                    continue
        except Exception:
            raise
        else:
            n -= 1
        finally:
            out.append(None)
    return sorted(out, key=lambda v: -v)
g = {x for x in range(3)}
h = [[y for y in range(x)] for x in range(4)]
s = f(5)[1:2], f(6)[::2]
del_me = not s or -s[0] or ~1
