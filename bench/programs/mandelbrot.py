# Float math: Mandelbrot set membership on a grid, escape-time counts.

W, H, MAX_ITER = 320, 160, 120
total = 0
rows = []
for py in range(H):
    y0 = (py / H) * 2.4 - 1.2
    row = []
    for px in range(W):
        x0 = (px / W) * 3.5 - 2.5
        x = y = 0.0
        i = 0
        while x * x + y * y <= 4.0 and i < MAX_ITER:
            x, y = x * x - y * y + x0, 2.0 * x * y + y0
            i += 1
        total += i
        row.append("#" if i == MAX_ITER else ".")
    rows.append("".join(row))
print(total)
print(rows[H // 2][:60])
