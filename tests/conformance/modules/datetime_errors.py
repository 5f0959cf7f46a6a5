# datetime error messages: invalid fields, bad arithmetic, parsing failures.
from datetime import date, datetime, timedelta


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("month 13", lambda: date(2024, 13, 1))
show("day 30 feb", lambda: date(2023, 2, 29))
show("year 0", lambda: date(0, 1, 1))
show("hour 24", lambda: datetime(2024, 1, 1, 24))
show("date + int", lambda: date(2024, 1, 1) + 1)
show("fromisoformat bad", lambda: date.fromisoformat("2024-1-1"))
show("strptime mismatch", lambda: datetime.strptime("2024", "%Y-%m"))
show("leap ok", lambda: date(2024, 2, 29))
show("timedelta overflow", lambda: timedelta(days=10 ** 9))
show("naive vs aware", lambda: datetime(2024, 1, 1) < datetime.fromisoformat("2024-01-01T00:00:00+00:00"))
