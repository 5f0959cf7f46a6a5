# expect-error: TypeError: print() 'file' argument is not supported
import sys

print("to stderr", file=sys.stderr)
