# datetime: date, datetime, timedelta and timezone values, arithmetic,
# comparisons, isoformat, strftime, weekday and fromisoformat.
from datetime import date, datetime, timedelta, timezone

d = date(2024, 2, 28)
print(d, repr(d), d.year, d.month, d.day, d.weekday(), d.isoweekday(), d.isoformat())
print(d + timedelta(days=1), d + timedelta(days=2), d - timedelta(days=59), date(2024, 12, 31) - date(2024, 1, 1))
print(d < date(2024, 3, 1), d == date(2024, 2, 28), max(d, date(2023, 1, 1)), sorted([date(2020, 5, 1), d, date(2000, 1, 1)]))
dt = datetime(2023, 7, 4, 15, 30, 45, 123456)
print(dt, repr(dt), dt.hour, dt.minute, dt.second, dt.microsecond, dt.date(), dt.isoformat())
print(dt + timedelta(hours=10), dt - timedelta(minutes=31), dt - datetime(2023, 1, 1), (dt - datetime(2023, 7, 4)).total_seconds())
td = timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=5)
print(td, repr(td), td.days, td.seconds, td.microseconds, td.total_seconds(), -td, abs(-td), td * 2, td // 2, td / 2)
print(timedelta(seconds=-1), timedelta(weeks=1), timedelta(0), timedelta(microseconds=1), timedelta(days=-1, seconds=1))
print(timedelta(hours=1) < timedelta(minutes=61), timedelta(hours=24) == timedelta(days=1), timedelta(hours=3) // 1800 == timedelta(seconds=6))
utc = timezone.utc
aware = datetime(2024, 1, 1, 12, 0, tzinfo=utc)
plus2 = timezone(timedelta(hours=2))
print(aware, aware.isoformat(), aware.tzinfo, datetime(2024, 1, 1, 14, 0, tzinfo=plus2) == aware, repr(plus2))
print(d.strftime("%Y/%m/%d %a %A %b %B %j"), dt.strftime("%H:%M:%S.%f %p %I %y %%"), dt.strftime("%d %b %Y"))
print(date.fromisoformat("2021-12-25"), datetime.fromisoformat("2021-12-25T10:20:30"), datetime.fromisoformat("2021-12-25 10:20"))
print(datetime.strptime("03/15/2022 08:05", "%m/%d/%Y %H:%M"))
print(date(2024, 1, 31) + timedelta(days=30), date(2023, 12, 31) + timedelta(days=1), date(2000, 2, 29).weekday())
