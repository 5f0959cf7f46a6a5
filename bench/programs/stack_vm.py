# A tiny stack-machine interpreter written in Python: an assembler from
# text to (opcode, argument) tuples, then a dispatch loop over if/elif
# chains with a list as the stack, running loops and calls.


def assemble(text):
    labels = {}
    code = []
    for line in text.strip().splitlines():
        line = line.split("#")[0].strip()
        if not line:
            continue
        if line.endswith(":"):
            labels[line[:-1]] = len(code)
            continue
        parts = line.split()
        op = parts[0]
        arg = parts[1] if len(parts) > 1 else None
        code.append([op, arg])
    for ins in code:
        if ins[0] in ("jmp", "jz", "call"):
            ins[1] = labels[ins[1]]
        elif ins[1] is not None and ins[1].lstrip("-").isdigit():
            ins[1] = int(ins[1])
    return [tuple(i) for i in code]


def run(code, env):
    stack = []
    frames = []
    pc = 0
    steps = 0
    while True:
        op, arg = code[pc]
        pc += 1
        steps += 1
        if op == "push":
            stack.append(arg)
        elif op == "load":
            stack.append(env[arg])
        elif op == "store":
            env[arg] = stack.pop()
        elif op == "add":
            b = stack.pop()
            stack.append(stack.pop() + b)
        elif op == "sub":
            b = stack.pop()
            stack.append(stack.pop() - b)
        elif op == "mul":
            b = stack.pop()
            stack.append(stack.pop() * b)
        elif op == "mod":
            b = stack.pop()
            stack.append(stack.pop() % b)
        elif op == "lt":
            b = stack.pop()
            stack.append(1 if stack.pop() < b else 0)
        elif op == "jz":
            if stack.pop() == 0:
                pc = arg
        elif op == "jmp":
            pc = arg
        elif op == "call":
            frames.append(pc)
            pc = arg
        elif op == "ret":
            pc = frames.pop()
        elif op == "dup":
            stack.append(stack[-1])
        elif op == "halt":
            return steps


PROGRAM = """
    push 0
    store i
    push 0
    store acc
loop:
    load i
    load n
    lt
    jz end
    load i
    call square
    load acc
    add
    push 1000003
    mod
    store acc
    load i
    push 1
    add
    store i
    jmp loop
end:
    halt
square:         # x -> x*x + 3
    dup
    mul
    push 3
    add
    ret
"""

code = assemble(PROGRAM)
results = []
total_steps = 0
for n in (20000, 30000, 40000):
    env = {"n": n}
    total_steps += run(code, env)
    results.append(env["acc"])
print(results, total_steps)
