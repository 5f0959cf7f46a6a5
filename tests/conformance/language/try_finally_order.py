# try/except/else/finally ordering with return, break and continue.
log = []


def f(n):
    try:
        log.append("try")
        if n == 0:
            raise ValueError("zero")
        if n == 1:
            return "ret"
        log.append("body")
    except ValueError as e:
        log.append(f"except {e}")
        return "from-except"
    else:
        log.append("else")
    finally:
        log.append("finally")
    return "end"


for n in range(3):
    log.clear()
    print(n, f(n), log)


def g():
    for i in range(3):
        try:
            if i == 1:
                continue
            if i == 2:
                break
        finally:
            print("fin", i)
    return i


print(g())


def h():
    try:
        return 1
    finally:
        print("h finally")


print(h())
