# datetime error messages: invalid fields, bad arithmetic, parsing failures.
# obrix-wording: ValueError('month must be in 1..12') => ValueError('month must be in 1..12, not 13')
# obrix-wording: ValueError('day is out of range for month') => ValueError('day 29 must be in range 1..28 for month 2 in year 2023')
# obrix-wording: ValueError('year 0 is out of range') => ValueError('year must be in 1..9999, not 0')
# obrix-wording: ValueError('hour must be in 0..23') => ValueError('hour must be in 0..23, not 24')
# obrix-wording: 'datetime.date' and 'int' => 'date' and 'int'
# obrix-wording: TypeError("can't compare offset-naive and offset-aware datetimes") => TypeError("'<' not supported between instances of 'datetime.datetime' and 'datetime.datetime'")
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
