# expect-error: NotImplementedError: Wildcard imports (`from ... import *`) are not supported
from math import *

print(sqrt(4))
