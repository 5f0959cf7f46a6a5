# datetime: fields, replace, isoformat, timestamp, astimezone with fixed
# offsets, fromisoformat and strptime forms, strftime directives.
from datetime import date, datetime, timedelta, timezone

d = date(2024, 1, 1)
print(d.year, d.month, d.day, d.weekday(), d.isoweekday(), date(2024, 1, 7).weekday(), date(1, 1, 1).weekday())
td = timedelta(days=-1, seconds=5, microseconds=-1)
print(td.days, td.seconds, td.microseconds, td.total_seconds(), timedelta(days=1, microseconds=1).total_seconds())
print(datetime(2024, 1, 2, 3, 4, 5).isoformat(), datetime(2024, 1, 2, 3, 4, 5, 7).isoformat(), date(5, 1, 1).isoformat())
print(datetime(2024, 1, 2, tzinfo=timezone(timedelta(hours=-5, minutes=-30))).isoformat())
print(datetime(2024, 1, 2, tzinfo=timezone(timedelta(seconds=30))).isoformat(), datetime(2024, 1, 2, tzinfo=timezone.utc).isoformat())
tz = timezone(timedelta(hours=2), 'X')
a = datetime(2024, 1, 31, 10, tzinfo=tz)
print(a.replace(day=1), a.replace(tzinfo=None), a.replace(hour=1).tzinfo is tz, date(2024, 2, 29).replace(year=2028))
print(datetime(1970, 1, 1, tzinfo=timezone.utc).timestamp(), datetime(1970, 1, 1, 1, tzinfo=timezone(timedelta(hours=1))).timestamp())
print(datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=timezone.utc).timestamp())
u = datetime(2024, 1, 1, 0, 30, tzinfo=timezone.utc)
b = u.astimezone(timezone(timedelta(hours=-5), 'EST'))
print(b, repr(b), b == u, b - u, b.astimezone(timezone(timedelta(hours=5, minutes=30))))
x = datetime(2024, 3, 10, 12, tzinfo=timezone(timedelta(hours=3)))
y = datetime(2024, 3, 10, 12, tzinfo=timezone(timedelta(hours=-3)))
print(y - x, x < y, x + timedelta(hours=13), (x - timedelta(days=1)).tzinfo)
print(date.fromisoformat('2024-02-29'), datetime.fromisoformat('2024-01-02T03:04'), datetime.fromisoformat('2024-01-02 03:04'))
print(datetime.fromisoformat('2024-01-02t03:04:05,5'), datetime.fromisoformat('2024-01-02T03:04:05.123'))
print(repr(datetime.fromisoformat('2024-01-02T03:04:05Z')), datetime.fromisoformat('2024-01-02T03:04+05:30'))
print(datetime.fromisoformat('2024-01-02T03:04:05-0130'), datetime.fromisoformat('2024-01-02'))
for s in ['2024-02-29 ', '2024-1-1', '2024-01-02T03:04:05 ']:
    try:
        print(datetime.fromisoformat(s))
    except ValueError as e:
        print(e)
print(datetime.strptime('03/15/2022 08:05', '%m/%d/%Y %H:%M'), datetime.strptime('2024-03-05', '%Y-%m-%d'))
print(datetime.strptime('5 Mar 24 1:02:03 PM', '%d %b %y %I:%M:%S %p'), datetime.strptime('2024-03-05 10:00:00.25', '%Y-%m-%d %H:%M:%S.%f'))
print(datetime.strptime('Tuesday, March 05 2024', '%A, %B %d %Y'), datetime.strptime('2024 065', '%Y %j'))
for args in [('2024', '%Y-%m'), ('x2024-01-01', '%Y-%m-%d')]:
    try:
        print(datetime.strptime(*args))
    except ValueError as e:
        print(e)
dt = datetime(2023, 7, 4, 15, 30, 45, 123456)
print(date(2024, 2, 28).strftime('%Y/%m/%d %a %A %b %B %j'), dt.strftime('%H:%M:%S.%f %p %I %y %%'), repr(d.strftime('')))
print(dt.strftime(format='%d %b %Y'), f'{dt:%Y-%m-%d}', dt.strftime('%U %W %w %u %G %V'))
