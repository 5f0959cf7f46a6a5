# expect-error: NotImplementedError: The obrix syntax parser does not yet support class inheritance and metaclasses
class AppError(Exception):
    pass


try:
    raise AppError("custom")
except AppError as e:
    print(e)
