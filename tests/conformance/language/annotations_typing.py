# Annotations on variables, parameters and returns, with names from typing;
# they do not change behaviour.
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

count: int = 3
names: List[str] = ["a", "b"]
pending: Optional[int] = None
maybe: Union[int, str] = "s"


def combine(a: int, b: int = 2, *rest: int, scale: float = 1.0, **kw: Any) -> float:
    return (a + b + sum(rest)) * scale


def apply(f: Callable[[int], int], values: List[int]) -> List[int]:
    return [f(v) for v in values]


def lookup(table: Dict[str, int], key: str) -> Optional[int]:
    return table.get(key)


def pair() -> Tuple[int, str]:
    return 1, "one"


print(count, names, pending, maybe)
print(combine(1), combine(1, 2, 3, 4, scale=0.5))
print(apply(lambda v: v * v, [1, 2, 3]))
print(lookup({"a": 1}, "a"), lookup({}, "z"))
print(pair())
later: int
total: float = 0.0
for i in range(3):
    total += i
print(total)
x: "str" = "forward ref"
print(x)
import typing

print(typing.TYPE_CHECKING)
if typing.TYPE_CHECKING:
    print("not printed")
