# A typed dataclass task list: defaults, keyword construction, generated repr and
# equality, annotated helpers and the constructor's binding errors.
from dataclasses import dataclass
from typing import Optional, List, Dict


@dataclass
class Task:
    title: str
    priority: int = 3
    done: bool = False
    owner: Optional[str] = None

    def label(self) -> str:
        mark = "x" if self.done else " "
        return f"[{mark}] {self.title} (p{self.priority})"


def summarize(tasks: List[Task]) -> Dict[str, int]:
    out: Dict[str, int] = {}
    for t in tasks:
        key = t.owner or "nobody"
        out[key] = out.get(key, 0) + 1
    return out


tasks = [Task("write", 1, owner="ann"), Task("test"), Task("ship", 2, True, "bob"), Task("docs", owner="ann")]
tasks[1].done = True
for t in sorted(tasks, key=lambda t: (t.done, t.priority, t.title)):
    print(t.label())
print(tasks[0], tasks[1] == Task("test", 3, True), tasks[0] == tasks[3], summarize(tasks))
print([t.title for t in tasks if not t.done], sum(t.priority for t in tasks), max(tasks, key=lambda t: t.priority).title)
t = Task(title="kw", done=True)
print(t, repr(t), t.priority, str(t) == repr(t), isinstance(t, Task), type(t).__name__)
try:
    Task()
except TypeError as e:
    print(repr(e).partition("(")[0], e)
try:
    Task("a", 1, False, None, "extra")
except TypeError as e:
    print(repr(e).partition("(")[0], e)
try:
    Task("a", colour="red")
except TypeError as e:
    print(repr(e).partition("(")[0], e)
