# expect-error: AttributeError: 'str' object has no attribute 'format'
print("{} and {}".format(1, 2))
