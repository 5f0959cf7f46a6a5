# expect-error: AttributeError: 'type' object has no attribute '__name__'
# A builtin type names itself; an exception type does not.
print(int.__name__)
print(ValueError.__name__)
