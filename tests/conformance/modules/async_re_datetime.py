# asyncio.gather of coroutines, re over multi-line logs and named groups, date and
# datetime arithmetic with fixed offsets, strftime and ordering.
import asyncio
import re
from datetime import date, datetime, timedelta, timezone


async def fetch(name, delay):
    return f"{name}:{delay}"


async def main():
    results = await asyncio.gather(fetch("a", 0.02), fetch("b", 0.01), fetch("c", 0))
    print(results)
    single = await fetch("solo", 0)
    return single


print(asyncio.run(main()))
log = "2024-03-01 ERROR disk full\n2024-03-02 INFO ok\n2024-03-02 ERROR net down"
errs = re.findall(r"^(\S+) ERROR (.*)$", log, re.M)
print(errs, len(re.findall(r"ERROR", log)), re.sub(r"\s+", " ", "a  b\t\nc"), re.escape("a.b*c"))
print([m.group(0) for m in re.finditer(r"\b\w{4}\b", log)], re.search(r"x", "abc"), re.split(r"(,)", "a,b"))
pat = re.compile(r"(?P<key>\w+)=(?P<val>[^;]*)")
print(dict(pat.findall("a=1;b=two;c=")), pat.pattern, pat.search("zz k=v").group("key", "val"), pat.match("zz") is None)
print(re.sub(r"(?i)hello", "bye", "Hello HELLO"), re.findall(r"\d+(?:\.\d+)?", "1.5 and 20 and .3"), re.fullmatch(r"[a-z]+", "abC"))
print(re.sub(r"(\d+)", r"<\1>", "a1b22"), re.sub(r"x*", "-", "abc"), re.findall(r"", "ab"))
start = date(2024, 1, 31)
print([str(start + timedelta(days=30 * i)) for i in range(3)], start.replace(day=1), date(2024, 3, 1) - timedelta(days=1))
dt = datetime(2024, 3, 10, 23, 59, 59, 999999)
print(dt + timedelta(microseconds=1), dt - datetime(2024, 1, 1), (dt - datetime(2024, 3, 10)).total_seconds(), dt.replace(hour=0, microsecond=0))
aware = datetime(2024, 6, 1, 12, 0, tzinfo=timezone(timedelta(hours=2)))
print(aware, aware.isoformat(), aware.tzinfo, aware.timestamp(), aware == datetime(2024, 6, 1, 10, 0, tzinfo=timezone.utc))
print(timedelta(seconds=-1), timedelta(days=1, hours=12), abs(timedelta(hours=-3)), timedelta(hours=25).days, timedelta(hours=25).seconds)
print(dt.strftime("%Y/%m/%d %I:%M %p %a %B %%"), date(2024, 1, 1).isoweekday(), datetime(2024, 1, 1) < datetime(2024, 1, 2))
print(sorted([date(2024, 5, 1), date(2023, 1, 1), date(2024, 1, 1)]), max(date(2024, 5, 1), date(2024, 5, 2)), date(2024, 5, 1) == date(2024, 5, 1), {date(2024, 1, 1): "x"})
