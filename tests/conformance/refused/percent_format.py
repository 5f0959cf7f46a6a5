# expect-error: TypeError: unsupported operand type(s) for %: 'str' and 'tuple'
# printf-style formatting is not offered; f-strings format the same values.
name, age = "Al", 30
print(f"{name} is {age:d} years")
print("%s is %d years" % (name, age))
