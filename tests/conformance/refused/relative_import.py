# expect-error: ImportError: attempted relative import with no known parent package
# Obrix refuses this when compiling, before anything runs.
print("not printed by obrix")
from . import sibling
