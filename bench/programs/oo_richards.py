# A task scheduler in the style of the classic richards benchmark: task
# control blocks, packets passed between device, handler, worker and idle
# tasks, each task's work done by a behaviour object, all through small
# methods and attribute reads and writes.

I_IDLE, I_WORK, I_HANDLERA, I_HANDLERB, I_DEVA, I_DEVB = 1, 2, 3, 4, 5, 6
K_DEV, K_WORK = 1000, 1001
BUFSIZE = 4


class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0
        self.data = [0] * BUFSIZE

    def append_to(self, lst):
        self.link = None
        if lst is None:
            return self
        p = lst
        nxt = p.link
        while nxt is not None:
            p = nxt
            nxt = p.link
        p.link = self
        return lst


class Task:
    def __init__(self, sched, ident, priority, wkq, pending, waiting, behaviour):
        self.sched = sched
        self.link = sched.list
        self.ident = ident
        self.priority = priority
        self.input = wkq
        self.packet_pending = pending
        self.task_waiting = waiting
        self.task_holding = False
        self.behaviour = behaviour
        sched.list = self
        sched.table[ident] = self

    def packet_pending_state(self):
        self.packet_pending = True
        self.task_waiting = False
        self.task_holding = False

    def running(self):
        self.packet_pending = False
        self.task_waiting = False
        self.task_holding = False

    def is_held_or_waiting(self):
        return self.task_holding or (not self.packet_pending and self.task_waiting)

    def is_waiting_with_packet(self):
        return self.packet_pending and self.task_waiting and not self.task_holding

    def add_packet(self, pkt, old):
        if self.input is None:
            self.input = pkt
            self.packet_pending = True
            if self.priority > old.priority:
                return self
        else:
            self.input = pkt.append_to(self.input)
        return old

    def run_task(self):
        if self.is_waiting_with_packet():
            msg = self.input
            self.input = msg.link
            if self.input is None:
                self.running()
            else:
                self.packet_pending_state()
        else:
            msg = None
        return self.behaviour.fn(self.sched, msg)


class Scheduler:
    def __init__(self):
        self.table = [None] * 10
        self.list = None
        self.current = None
        self.hold_count = 0
        self.qpkt_count = 0

    def find(self, ident):
        return self.table[ident]

    def hold_self(self):
        self.hold_count += 1
        t = self.current
        t.task_holding = True
        return t.link

    def release(self, ident):
        t = self.find(ident)
        t.task_holding = False
        if t.priority > self.current.priority:
            return t
        return self.current

    def wait(self):
        self.current.task_waiting = True
        return self.current

    def qpkt(self, pkt):
        t = self.find(pkt.ident)
        self.qpkt_count += 1
        pkt.link = None
        pkt.ident = self.current.ident
        return t.add_packet(pkt, self.current)

    def run(self):
        t = self.list
        while t is not None:
            if t.is_held_or_waiting():
                t = t.link
            else:
                self.current = t
                t = t.run_task()


class Device:
    def __init__(self):
        self.pending = None

    def fn(self, s, pkt):
        if pkt is None:
            pkt = self.pending
            if pkt is None:
                return s.wait()
            self.pending = None
            return s.qpkt(pkt)
        self.pending = pkt
        return s.hold_self()


class Handler:
    def __init__(self):
        self.work_in = None
        self.device_in = None

    def fn(self, s, pkt):
        if pkt is not None:
            if pkt.kind == K_WORK:
                self.work_in = pkt.append_to(self.work_in)
            else:
                self.device_in = pkt.append_to(self.device_in)
        work = self.work_in
        if work is not None:
            count = work.datum
            if count < BUFSIZE:
                dev = self.device_in
                if dev is not None:
                    self.device_in = dev.link
                    dev.datum = work.data[count]
                    work.datum = count + 1
                    return s.qpkt(dev)
            else:
                self.work_in = work.link
                return s.qpkt(work)
        return s.wait()


class Idle:
    def __init__(self, count):
        self.control = 1
        self.count = count

    def fn(self, s, pkt):
        self.count -= 1
        if self.count == 0:
            return s.hold_self()
        if self.control & 1 == 0:
            self.control = self.control // 2
            return s.release(I_DEVA)
        self.control = (self.control // 2) ^ 0xD008
        return s.release(I_DEVB)


class Worker:
    def __init__(self):
        self.dest = I_HANDLERA
        self.count = 0

    def fn(self, s, pkt):
        if pkt is None:
            return s.wait()
        self.dest = I_HANDLERB if self.dest == I_HANDLERA else I_HANDLERA
        pkt.ident = self.dest
        pkt.datum = 0
        for i in range(BUFSIZE):
            self.count += 1
            if self.count > 26:
                self.count = 1
            pkt.data[i] = 64 + self.count
        return s.qpkt(pkt)


def run_once(count):
    s = Scheduler()
    Task(s, I_IDLE, 0, None, False, False, Idle(count))
    wkq = Packet(None, 0, K_WORK)
    wkq = Packet(wkq, 0, K_WORK)
    Task(s, I_WORK, 1000, wkq, True, True, Worker())
    wkq = Packet(None, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    wkq = Packet(wkq, I_DEVA, K_DEV)
    Task(s, I_HANDLERA, 2000, wkq, True, True, Handler())
    wkq = Packet(None, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    wkq = Packet(wkq, I_DEVB, K_DEV)
    Task(s, I_HANDLERB, 3000, wkq, True, True, Handler())
    Task(s, I_DEVA, 4000, None, False, True, Device())
    Task(s, I_DEVB, 5000, None, False, True, Device())
    s.run()
    return s.qpkt_count, s.hold_count


results = [run_once(10000) for _ in range(8)]
print(results[0], len(set(results)))
