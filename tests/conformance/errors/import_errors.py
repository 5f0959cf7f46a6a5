# Import failures: unknown modules, missing names, and catching them.

try:
    import no_such_module_here
except ImportError as e:
    print("ImportError caught:", repr(e))
try:
    from math import no_such_function
except ImportError as e:
    print("missing name:", "cannot import name" in str(e), "no_such_function" in str(e))
try:
    import no_such_module_either
except ModuleNotFoundError as e:
    print("ModuleNotFoundError:", e)
import math as m, json as j
from collections import deque as dq, Counter
print(m.floor(2.5), j.dumps([1]), dq([1]), Counter("aa"))
