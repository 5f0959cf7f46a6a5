# Scheduling with dates: recurring meetings, skipping weekends, durations
# with timedelta, grouping by month, and formatted calendars.
from datetime import date, datetime, timedelta

start = date(2024, 1, 29)
meetings = []
d = start
while len(meetings) < 10:
    if d.weekday() < 5:
        meetings.append(d)
    d += timedelta(days=3)
print([m.isoformat() for m in meetings])
by_month = {}
for m in meetings:
    by_month.setdefault(m.strftime("%B %Y"), []).append(m.day)
print(by_month)
shifts = [(datetime(2024, 3, 1, 22, 0), datetime(2024, 3, 2, 6, 30)), (datetime(2024, 3, 2, 9, 15), datetime(2024, 3, 2, 17, 45))]
total = timedelta()
for s, e in shifts:
    total += e - s
    print(s.strftime("%a %H:%M"), "->", e.strftime("%a %H:%M"), e - s)
print(total, total.total_seconds() / 3600)
deadline = datetime(2024, 12, 31, 23, 59)
now = datetime(2024, 11, 15, 8, 0)
left = deadline - now
print(left.days, left.seconds // 3600, (left.seconds % 3600) // 60)
first = date(2024, 2, 1)
print(first.strftime("%B %Y").center(20))
print("Mo Tu We Th Fr Sa Su")
cells = ["  "] * first.weekday()
day = first
while day.month == 2:
    cells.append(f"{day.day:2}")
    day += timedelta(days=1)
for i in range(0, len(cells), 7):
    print(" ".join(cells[i:i + 7]))
