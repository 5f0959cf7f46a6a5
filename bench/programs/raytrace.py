# A small ray tracer: a vector class with small methods, spheres and a
# plane, diffuse and specular lighting, shadows and one reflection bounce;
# prints a checksum of the rendered pixels.
import math


class Vec:
    __slots__ = ("x", "y", "z")

    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def add(self, o):
        return Vec(self.x + o.x, self.y + o.y, self.z + o.z)

    def sub(self, o):
        return Vec(self.x - o.x, self.y - o.y, self.z - o.z)

    def mul(self, k):
        return Vec(self.x * k, self.y * k, self.z * k)

    def dot(self, o):
        return self.x * o.x + self.y * o.y + self.z * o.z

    def norm(self):
        n = math.sqrt(self.dot(self))
        return Vec(self.x / n, self.y / n, self.z / n)


class Ray:
    def __init__(self, origin, direction):
        self.origin = origin
        self.direction = direction.norm()

    def at(self, t):
        return self.origin.add(self.direction.mul(t))


class Sphere:
    def __init__(self, centre, radius, colour, shine):
        self.centre = centre
        self.radius = radius
        self.colour = colour
        self.shine = shine

    def intersect(self, ray):
        oc = ray.origin.sub(self.centre)
        b = oc.dot(ray.direction)
        c = oc.dot(oc) - self.radius * self.radius
        disc = b * b - c
        if disc < 0:
            return None
        s = math.sqrt(disc)
        t = -b - s
        if t > 1e-6:
            return t
        t = -b + s
        return t if t > 1e-6 else None

    def normal_at(self, p):
        return p.sub(self.centre).norm()


class Plane:
    def __init__(self, point, normal, colour, shine):
        self.point = point
        self.normal = normal.norm()
        self.colour = colour
        self.shine = shine

    def intersect(self, ray):
        d = self.normal.dot(ray.direction)
        if abs(d) < 1e-9:
            return None
        t = self.point.sub(ray.origin).dot(self.normal) / d
        return t if t > 1e-6 else None

    def normal_at(self, p):
        return self.normal


class Scene:
    def __init__(self):
        self.objects = [
            Sphere(Vec(0, 1, 5), 1.0, Vec(0.9, 0.2, 0.2), 0.3),
            Sphere(Vec(-2, 0.7, 6), 0.7, Vec(0.2, 0.9, 0.2), 0.1),
            Sphere(Vec(2, 1.2, 7), 1.2, Vec(0.2, 0.2, 0.9), 0.5),
            Plane(Vec(0, 0, 0), Vec(0, 1, 0), Vec(0.8, 0.8, 0.8), 0.2),
        ]
        self.light = Vec(-5, 8, -2)

    def hit(self, ray):
        best = None
        best_t = 1e30
        for obj in self.objects:
            t = obj.intersect(ray)
            if t is not None and t < best_t:
                best, best_t = obj, t
        return best, best_t

    def trace(self, ray, depth):
        obj, t = self.hit(ray)
        if obj is None:
            return Vec(0.1, 0.1, 0.15)
        p = ray.at(t)
        n = obj.normal_at(p)
        to_light = self.light.sub(p).norm()
        shadow, _ = self.hit(Ray(p, to_light))
        diffuse = max(0.0, n.dot(to_light)) if shadow is None else 0.0
        colour = obj.colour.mul(0.1 + 0.9 * diffuse)
        if depth > 0 and obj.shine > 0:
            r = ray.direction.sub(n.mul(2 * ray.direction.dot(n)))
            colour = colour.add(self.trace(Ray(p, r), depth - 1).mul(obj.shine))
        return colour


def render(w, h):
    scene = Scene()
    eye = Vec(0, 1.5, -3)
    total = 0
    for j in range(h):
        for i in range(w):
            x = (i - w / 2) / w * 2
            y = (h / 2 - j) / h * 2
            c = scene.trace(Ray(eye, Vec(x, y, 1.5)), 2)
            total += int(min(1.0, c.x) * 255) + int(min(1.0, c.y) * 255) + int(min(1.0, c.z) * 255)
    return total


print(render(160, 120))
