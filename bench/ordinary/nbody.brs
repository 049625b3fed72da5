// The five-body simulation of the outer planets: bodies are objects with
// double fields, advanced in small time steps; the system's energy is
// printed before and after, scaled to integers.
class Body {
    double x, y, z;
    double vx, vy, vz;
    double mass;
    Body(double x, double y, double z, double vx, double vy, double vz, double mass) {
        this.x = x; this.y = y; this.z = z;
        this.vx = vx; this.vy = vy; this.vz = vz;
        this.mass = mass;
    }
};

class NBodySystem {
    static const double SOLAR_MASS = 4 * 3.141592653589793 * 3.141592653589793;
    static const double DAYS_PER_YEAR = 365.24;
    Body[] bodies;

    NBodySystem() {
        double dpy = DAYS_PER_YEAR;
        bodies = new Body[5];
        bodies[0] = new Body(0, 0, 0, 0, 0, 0, SOLAR_MASS);
        bodies[1] = new Body(4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
            0.00166007664274403694 * dpy, 0.00769901118419740425 * dpy, -0.0000690460016972063023 * dpy,
            0.000954791938424326609 * SOLAR_MASS);
        bodies[2] = new Body(8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
            -0.00276742510726862411 * dpy, 0.00499852801234917238 * dpy, 0.0000230417297573763929 * dpy,
            0.000285885980666130812 * SOLAR_MASS);
        bodies[3] = new Body(12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
            0.00296460137564761618 * dpy, 0.00237847173959480950 * dpy, -0.0000296589568540237556 * dpy,
            0.0000436624404335156298 * SOLAR_MASS);
        bodies[4] = new Body(15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
            0.00268067772490389322 * dpy, 0.00162824170038242295 * dpy, -0.0000951592254519715870 * dpy,
            0.0000515138902046611451 * SOLAR_MASS);
        double px = 0.0, py = 0.0, pz = 0.0;
        for (int i = 0; i < bodies.length; i++) {
            Body b = bodies[i];
            px += b.vx * b.mass;
            py += b.vy * b.mass;
            pz += b.vz * b.mass;
        }
        Body sun = bodies[0];
        sun.vx = -px / SOLAR_MASS;
        sun.vy = -py / SOLAR_MASS;
        sun.vz = -pz / SOLAR_MASS;
    }

    void advance(double dt) {
        int n = bodies.length;
        for (int i = 0; i < n; i++) {
            Body a = bodies[i];
            for (int j = i + 1; j < n; j++) {
                Body b = bodies[j];
                double dx = a.x - b.x;
                double dy = a.y - b.y;
                double dz = a.z - b.z;
                double d2 = dx * dx + dy * dy + dz * dz;
                double mag = dt / (d2 * Math.pow(d2, 0.5));
                double am = a.mass * mag;
                double bm = b.mass * mag;
                a.vx -= dx * bm;
                a.vy -= dy * bm;
                a.vz -= dz * bm;
                b.vx += dx * am;
                b.vy += dy * am;
                b.vz += dz * am;
            }
        }
        for (int i = 0; i < n; i++) {
            Body b = bodies[i];
            b.x += dt * b.vx;
            b.y += dt * b.vy;
            b.z += dt * b.vz;
        }
    }

    double energy() {
        double e = 0.0;
        int n = bodies.length;
        for (int i = 0; i < n; i++) {
            Body a = bodies[i];
            e += 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz);
            for (int j = i + 1; j < n; j++) {
                Body b = bodies[j];
                double dx = a.x - b.x;
                double dy = a.y - b.y;
                double dz = a.z - b.z;
                e -= a.mass * b.mass / Math.pow(dx * dx + dy * dy + dz * dz, 0.5);
            }
        }
        return e;
    }
};

int main(String[] args) {
    NBodySystem system = new NBodySystem();
    _system_.consoleWrite("energy before " + (long) (system.energy() * 1000000000.0) + "\n");
    for (int step = 0; step < 250000; step++) system.advance(0.01);
    _system_.consoleWrite("energy after " + (long) (system.energy() * 1000000000.0) + "\n");
    Body far = system.bodies[4];
    _system_.consoleWrite("neptune x " + (long) (far.x * 1000000.0) + "\n");
    return 0;
}
