# Records as dataclasses: creation, sorting by key functions, grouping,
# copies with a changed field, equality and a namedtuple key used in
# dicts.
from collections import namedtuple
from dataclasses import dataclass


@dataclass
class Employee:
    ident: int
    name: str
    dept: str
    salary: float
    age: int
    skills: list = None

    def yearly(self):
        return self.salary * 12


DeptKey = namedtuple("DeptKey", ["dept", "band"])


DEPTS = ["eng", "ops", "sales", "legal", "hr", "research"]
people = []
for i in range(20000):
    people.append(Employee(i, f"emp{(i * 7919) % 20000:05d}", DEPTS[i % 6],
                           1000.0 + (i * 37) % 5000, 20 + (i * 13) % 45, [f"s{i % 4}"]))

by_salary = sorted(people, key=lambda e: (-e.salary, e.name))
by_name = sorted(people, key=lambda e: e.name)
by_age = sorted(people, key=lambda e: (e.age, e.ident))

groups = {}
for e in people:
    k = DeptKey(e.dept, e.age // 10)
    groups.setdefault(k, []).append(e)

raised = [Employee(e.ident, e.name, e.dept, e.salary * 1.1, e.age, e.skills) for e in people if e.age > 60]
same = sum(1 for a, b in zip(people, people[1:]) if a == b)
top = max(groups.items(), key=lambda kv: (sum(e.yearly() for e in kv[1]), kv[0].dept, kv[0].band))
print(by_salary[0].name, by_name[0].ident, by_age[-1].ident, len(groups), len(raised), same)
print(top[0], len(top[1]), round(sum(e.salary for e in raised), 2))
