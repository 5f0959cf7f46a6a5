# expect-error: AttributeError: 'str' object has no attribute 'upper'
# A method of a builtin type is reached only by calling it.
print("x".upper())
shout = "x".upper
print(shout())
