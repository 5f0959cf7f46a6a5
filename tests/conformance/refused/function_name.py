# expect-error: AttributeError: 'function' object has no attribute '__name__'
def square(v):
    return v * v


print(square(3))
print(square.__name__)
