# Exception-heavy control flow: lookups that miss, conversions that fail,
# exceptions raised through calls and caught by type, finally blocks,
# chained re-raising.


def check(v):
    if v < 0:
        raise ValueError("negative")
    if v > 900:
        raise OverflowError(v)
    return v


def parse(text):
    try:
        return int(text)
    except ValueError:
        return -1


def first_even(items):
    for x in items:
        if x % 2 == 0:
            return x
    raise LookupError("no even item")


table = {str(i): i for i in range(0, 1000, 3)}
words = [str(i) if i % 4 else f"x{i}" for i in range(1000)]
odd = [1, 3, 5]
total = 0
misses = 0
cleanups = 0
for rep in range(200):
    for i in range(1000):
        try:
            total += table[words[i]]
        except KeyError:
            misses += 1
        v = parse(words[i])
        try:
            try:
                total += check(v - rep)
            finally:
                cleanups += 1
        except OverflowError as e:
            total += e.args[0] % 7
        except ValueError:
            misses += 1
        if i % 10 == 0:
            try:
                total += first_even(odd)
            except LookupError as e:
                total += len(str(e))
            try:
                total += 10 // (i % 3)
            except ZeroDivisionError:
                misses += 1
    try:
        try:
            raise KeyError(rep)
        except KeyError as e:
            raise ValueError("wrapped") from e
    except ValueError as e:
        total += 1 if e.__cause__ is not None else 0
print(total, misses, cleanups)
