# An endless loop ends at the time limit, and no handler catches it.
# obrix-args: --max-duration 1
# expect-error: TimeoutError: time limit exceeded: .* > 1(\.0+)?s
while True:
    try:
        while True:
            pass
    except BaseException:
        print("caught the time limit")
