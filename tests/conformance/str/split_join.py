# split, rsplit, splitlines, partition, rpartition and join.

print("a,b,,c".split(","), "a b  c ".split(), "  lead trail  ".split(), "".split(), "".split(","))
print("a,b,c,d".split(",", 2), "a,b,c,d".rsplit(",", 2), "a b c".split(maxsplit=1), "a b c".rsplit(None, 1))
print("one<>two<>three".split("<>"), "no sep".split("|"), "x".split("x"), "xx".split("x"))
print(" a\tb\nc\x0bd\x0ce\rf ".split(), "1  2".split(" "), "a,b,".split(",", -1))
print("line1\nline2\r\nline3\rline4".splitlines(), "a\n\nb\n".splitlines(), "".splitlines())
print("keep\nends\r\n".splitlines(True), "x\ry\nz\r\nw".splitlines(), "trail\n".splitlines(keepends=True))
print("key=value=more".partition("="), "novalue".partition("="), "a=b=c".rpartition("="), "abc".rpartition("x"))
print("-".join(["a", "b", "c"]), "".join([]), ", ".join("xyz"), "+".join(str(i) for i in range(5)))
print("|".join(["only"]), " ".join(["é", "日本", ""]), "\n".join(["l1", "l2"]).splitlines())
words = "The rain in Spain stays mainly in the plain".split()
print(len(words), words[::2], " ".join(reversed(words)))
print([w for w in words if w.lower().startswith("s")], "_".join(w.lower() for w in words[:3]))
csv = "name,age\nann,31\nbob,25\n"
rows = [line.split(",") for line in csv.splitlines()]
print(rows, {r[0]: int(r[1]) for r in rows[1:]})
print("a  b".split(" ", 1), "  a b".rsplit(maxsplit=0), "a b ".rsplit(" ", 1), "1,2,3".rsplit(",", 0))
