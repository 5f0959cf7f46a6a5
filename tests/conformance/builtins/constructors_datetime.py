# obrix-wording: datetime.timedelta(days=1).' => datetime.timedelta(days=1)'
# obrix-wording: datetime.timedelta(days=-1).' => datetime.timedelta(days=-1)'
# obrix-wording: month must be in 1..12 => month must be in 1..12, not 13
# obrix-wording: day is out of range for month => day 29 must be in range 1..28 for month 2 in year 2023
# obrix-wording: year 0 is out of range => year must be in 1..9999, not 0
# obrix-wording: hour must be in 0..23 => hour must be in 0..23, not 24
# obrix-wording: fold must be either 0 or 1 => fold must be either 0 or 1, not 2
# date(), datetime(), timedelta() and timezone(): fields, normalisation,
# the shared UTC zone and the argument errors.
from datetime import date, datetime, timedelta, timezone


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("date", lambda: (date(2024, 2, 29), date(True, 1, 1), date(year=9999, month=12, day=31)))
show("date fields", lambda: (date(2024, 3, 1) - date(2024, 2, 28), date(2000, 1, 1) < date(2000, 1, 2)))
for label, f in [("feb 29", lambda: date(2023, 2, 29)), ("year 0", lambda: date(0, 1, 1)),
                 ("month 13", lambda: date(2024, 13, 1)), ("missing day", lambda: date(2024, 1)),
                 ("missing all", lambda: date()), ("four", lambda: date(1, 2, 3, 4)),
                 ("float", lambda: date(2024.0, 1, 1)), ("2**40", lambda: date(2 ** 40, 1, 1)),
                 ("-2**40", lambda: date(-2 ** 40, 1, 1)), ("2**70", lambda: date(2 ** 70, 1, 1)),
                 ("twice", lambda: date(2024, 1, year=1))]:
    show(label, f)
show("datetime", lambda: (datetime(2024, 1, 2), datetime(2024, 1, 2, 3, 4, 5, 6), datetime(2024, 1, 2, tzinfo=None)))
show("aware", lambda: datetime(2024, 1, 2, 23, 59, tzinfo=timezone(timedelta(hours=-5), "EST")))
for label, f in [("fold 2", lambda: datetime(2024, 1, 2, fold=2)), ("hour 24", lambda: datetime(2024, 1, 2, 24)),
                 ("tzinfo int", lambda: datetime(2024, 1, 2, tzinfo=5)),
                 ("unknown kw", lambda: datetime(2024, 1, 2, foo=1)),
                 ("twice", lambda: datetime(2024, 1, 2, foo=1, month=3)),
                 ("nine", lambda: datetime(2024, 1, 2, 0, 0, 0, 0, None, 0)),
                 ("ten", lambda: datetime(2024, 1, 2, 0, 0, 0, 0, None, 0, 0))]:
    show(label, f)
show("timedelta", lambda: (timedelta(), timedelta(1), timedelta(hours=1, minutes=30), timedelta(seconds=-1),
                           timedelta(weeks=1, days=-7), timedelta(microseconds=1500000), timedelta(milliseconds=1)))
show("timedelta edge", lambda: (timedelta(days=999999999), timedelta(days=-999999999), timedelta(0, 0, -1)))
for label, f in [("too many days", lambda: timedelta(days=1000000000)),
                 ("too few days", lambda: timedelta(days=-999999999, microseconds=-1)),
                 ("huge", lambda: timedelta(2 ** 70))]:
    show(label, f)
show("utc", lambda: (timezone(timedelta(0)), timezone(timedelta(0)) is timezone(timedelta(seconds=0))))
show("zones", lambda: (timezone(timedelta(0), "UTC"), timezone(timedelta(hours=5, minutes=30)),
                       timezone(timedelta(seconds=-86399)), timezone(offset=timedelta(hours=1), name="CET")))
for label, f in [("24h", lambda: timezone(timedelta(hours=24))), ("-24h", lambda: timezone(timedelta(hours=-24))),
                 ("int", lambda: timezone(3600)), ("name int", lambda: timezone(timedelta(0), 5)),
                 ("name none", lambda: timezone(timedelta(0), None)), ("none", lambda: timezone()),
                 ("three", lambda: timezone(1, 2, 3))]:
    show(label, f)
