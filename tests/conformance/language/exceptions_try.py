# try/except/else/finally: order of clauses, return inside finally,
# nested handlers, re-raising, except with tuples, bare except.

log = []


def attempt(kind):
    try:
        log.append("try " + kind)
        if kind == "value":
            raise ValueError("bad value")
        if kind == "key":
            return {}["missing"]
        if kind == "zero":
            return 1 // 0
    except ValueError as e:
        log.append("value: " + str(e))
        return "handled value"
    except (KeyError, IndexError):
        log.append("lookup")
        return "handled lookup"
    else:
        log.append("else")
        return "no error"
    finally:
        log.append("finally " + kind)


for k in ["none", "value", "key"]:
    print(attempt(k))
try:
    attempt("zero")
except ZeroDivisionError:
    print("zero escaped")
print(log)


def finally_overrides():
    try:
        return "try"
    finally:
        return "finally"


print(finally_overrides())


def finally_runs_on_break():
    out = []
    for i in range(5):
        try:
            if i == 2:
                break
            out.append(i)
        finally:
            out.append("f" + str(i))
    return out


print(finally_runs_on_break())


def reraise():
    try:
        try:
            int("nope")
        except ValueError:
            print("inner caught, re-raising")
            raise
    except ValueError as e:
        return "outer: " + str(e)


print(reraise())


def bare():
    try:
        [][1]
    except:
        return "bare caught"


print(bare())


def nested_finally():
    order = []
    try:
        try:
            order.append(1)
            raise KeyError("k")
        finally:
            order.append(2)
    except LookupError:
        order.append(3)
    finally:
        order.append(4)
    return order


print(nested_finally())

try:
    raise TypeError("explicit")
except Exception as e:
    print(isinstance(e, TypeError), isinstance(e, Exception), e.args)

try:
    raise ValueError
except ValueError as e:
    print("class raised", repr(e), e.args)


def continue_in_finally():
    out = []
    for i in range(3):
        try:
            if i == 1:
                continue
            out.append(i)
        finally:
            out.append("x")
    return out


print(continue_in_finally())

count = 0
while True:
    try:
        count += 1
        if count < 3:
            raise RuntimeError("retry")
        break
    except RuntimeError:
        continue
print("attempts", count)
