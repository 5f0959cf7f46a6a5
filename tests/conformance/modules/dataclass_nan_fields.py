# Dataclass equality compares the fields one by one with ==: a NaN field makes
# two instances unequal, while an instance always equals itself.
from dataclasses import dataclass

nan = float("nan")


@dataclass
class D:
    x: float
    y: tuple = ()


@dataclass
class E:
    pass


a = D(nan)
b = D(nan)
print(a == b, a == a, a != b, D(1.0) == D(1.0), D(1.0, (nan,)) == D(1.0, (nan,)))
print(D(nan, (1,)) == D(nan, (1,)), [a] == [a], [a] == [b], (a,) == (b,), a in [b], a in [a])
print(E() == E(), D(0.0) == D(-0.0), D(1) == D(1.0), D(float("inf")) == D(float("inf")))
c = D(2.0)
print(sum(1 for _ in range(300) if D(nan) == D(nan)), sum(1 for _ in range(300) if c == D(2.0)))
