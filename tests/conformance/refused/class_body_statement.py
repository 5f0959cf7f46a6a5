# expect-error: NotImplementedError: The obrix syntax parser does not yet support class bodies containing anything other than methods and simple class variables
class Settings:
    debug = False
    if debug:
        level = 10
    else:
        level = 20


print(Settings.level)
