# Method calls on instances: a particle system stepped by small methods.


class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def scale(self, k):
        return Vec(self.x * k, self.y * k)

    def length2(self):
        return self.x * self.x + self.y * self.y


class Particle:
    def __init__(self, i):
        self.pos = Vec(i % 17, i % 13)
        self.vel = Vec((i % 7) - 3, (i % 5) - 2)

    def step(self, dt):
        self.pos = self.pos.add(self.vel.scale(dt))
        if self.pos.length2() > 10000:
            self.vel = self.vel.scale(-1)

    def energy(self):
        return self.vel.length2()


particles = [Particle(i) for i in range(200)]
for _ in range(4800):
    for p in particles:
        p.step(0.5)
print(sum(p.energy() for p in particles), round(sum(p.pos.x for p in particles), 3))
