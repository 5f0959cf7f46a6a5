# Modular power with a million-digit modulus: each step is cheap in
# memory, but the exponent asks for a hundred of them and more.
# obrix-args: --max-duration 1
# expect-error: TimeoutError: time limit exceeded: .* > 1s
n = pow(3, 10 ** 30, 10 ** 1000000)
print("not reached", n > 0)
