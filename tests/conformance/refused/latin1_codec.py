# expect-error: LookupError: unknown encoding: latin-1
# The codecs are UTF-8, UTF-16, UTF-32 and ASCII, for str() and bytes() as
# for encode() and decode().
print(str(b"caf\xc3\xa9", "utf-8"), bytes("é", "utf-16-le"))
print(str(b"caf\xe9", "latin-1"))
