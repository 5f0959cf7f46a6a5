# typing names used in annotations and as values that do nothing at run
# time; a program written with type hints runs unchanged.
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Set, Tuple, Union
import typing


def total(values: Iterable[float], scale: Optional[float] = None) -> float:
    s = sum(values)
    return s * scale if scale is not None else s


def index_by(items: Sequence[Tuple[str, int]]) -> Dict[str, List[int]]:
    out: Dict[str, List[int]] = {}
    for k, v in items:
        out.setdefault(k, []).append(v)
    return out


def apply_all(fns: List[Callable[[int], int]], v: int) -> List[int]:
    return [f(v) for f in fns]


def first(items: List[Any]) -> Union[Any, None]:
    return items[0] if items else None


print(total([1.5, 2.5]), total([1, 2], 10.0), index_by([("a", 1), ("b", 2), ("a", 3)]))
print(apply_all([lambda v: v + 1, lambda v: v * v], 7), first([]), first(["x"]))
seen: Set[int] = set()
for v in [3, 1, 3]:
    seen.add(v)
print(sorted(seen), typing.TYPE_CHECKING)
