# Dates and times: strftime directives, fromisoformat and strptime forms, leap
# years, timedelta text and arithmetic, fixed-offset zones and replace.
# obrix-wording: replace ValueError day is out of range for month => replace ValueError day 31 must be in range 1..29 for month 2 in year 2024
from datetime import date, datetime, timedelta, timezone


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


dt = datetime(2024, 2, 29, 13, 5, 9, 42)
for fmt in ["%Y-%m-%d", "%y %b %B %a %A", "%H:%M:%S.%f", "%I %p", "%j %U %W %w", "%d/%m/%Y %H:%M", "%%Y literal", "%c", "%x %X", "%m"]:
    print(repr(fmt), dt.strftime(fmt))
show("iso micro", lambda: dt.isoformat())
show("iso whole", lambda: datetime(2024, 1, 1, 0, 0).isoformat())
show("fromiso date", lambda: date.fromisoformat("2024-02-29"))
show("fromiso dt z", lambda: datetime.fromisoformat("2024-02-29T10:20:30Z"))
show("fromiso dt off", lambda: datetime.fromisoformat("2024-02-29 10:20:30.5+05:30"))
show("fromiso bad", lambda: datetime.fromisoformat("29/02/2024"))
show("strptime", lambda: datetime.strptime("03/15/24 7:05 PM", "%m/%d/%y %I:%M %p"))
show("strptime month", lambda: datetime.strptime("15 March 2024", "%d %B %Y"))
show("strptime bad", lambda: datetime.strptime("2024-13-01", "%Y-%m-%d"))
show("leap add", lambda: date(2024, 2, 28) + timedelta(days=1))
show("nonleap add", lambda: date(2023, 2, 28) + timedelta(days=1))
show("year span", lambda: (date(2025, 1, 1) - date(2024, 1, 1)).days)
show("neg td", lambda: str(timedelta(days=-1, seconds=5)))
show("td micro", lambda: str(timedelta(microseconds=1500)))
show("td big", lambda: str(timedelta(days=400, hours=5)))
show("td repr", lambda: timedelta(days=2, seconds=3, microseconds=4))
show("td math", lambda: (timedelta(hours=1) * 3, timedelta(hours=3) / 2, timedelta(hours=3) // 2, -timedelta(minutes=1)))
show("td compare", lambda: (timedelta(hours=24) == timedelta(days=1), timedelta(0) < timedelta(seconds=1), bool(timedelta(0))))
show("dt diff", lambda: datetime(2024, 3, 1) - datetime(2024, 2, 1, 12))
show("tz repr", lambda: (timezone.utc, timezone(timedelta(hours=-5)), timezone(timedelta(hours=1), "CET")))
show("aware str", lambda: str(datetime(2024, 1, 1, 9, tzinfo=timezone(timedelta(hours=-5, minutes=-30)))))
show("aware repr", lambda: datetime(2024, 1, 1, 9, tzinfo=timezone.utc))
show("replace", lambda: date(2024, 1, 31).replace(month=2))
show("weekday names", lambda: [date(2024, 1, d).strftime("%a") for d in range(1, 8)])
show("date hash eq", lambda: len({date(2024, 1, 1), date(2024, 1, 1)}))
show("min max", lambda: (min(date(2024, 1, 2), date(2023, 5, 5)), max([datetime(2024, 1, 1), datetime(2024, 1, 1, 0, 0, 1)])))
