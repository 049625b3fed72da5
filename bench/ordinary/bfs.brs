// Breadth-first search over a maze: a grid with pseudo-random walls is
// turned into a graph in compressed adjacency form (offsets and targets in
// int arrays held by a Graph object) and searched from several starts.
class Graph {
    int nodes;
    int[] first;
    int[] targets;
    int edges = 0;
    int[] dist;
    int[] queue;

    Graph(int nodes, int maxEdges) {
        this.nodes = nodes;
        first = new int[nodes + 1];
        targets = new int[maxEdges];
        dist = new int[nodes];
        queue = new int[nodes];
    }

    // Edges must be added grouped by source, sources in increasing order.
    void addEdge(int from, int to) {
        targets[edges++] = to;
        first[from + 1] = edges;
    }

    void closeNode(int v) {
        if (first[v + 1] < first[v]) first[v + 1] = first[v];
    }

    // Distances from start (-1 where unreachable); returns the number reached.
    int search(int start) {
        for (int i = 0; i < nodes; i++) dist[i] = -1;
        int head = 0, tail = 0;
        dist[start] = 0;
        queue[tail++] = start;
        while (head < tail) {
            int v = queue[head++];
            int d = dist[v] + 1;
            int end = first[v + 1];
            for (int e = first[v]; e < end; e++) {
                int w = targets[e];
                if (dist[w] < 0) {
                    dist[w] = d;
                    queue[tail++] = w;
                }
            }
        }
        return tail;
    }
};

int main(String[] args) {
    int width = 300, height = 300;
    bool[] open = new bool[width * height];
    int seed = 31337;
    for (int i = 0; i < open.length; i++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        open[i] = (seed >> 8) % 100 >= 28;
    }
    Graph g = new Graph(width * height, width * height * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int v = y * width + x;
            if (open[v]) {
                if (y > 0 && open[v - width]) g.addEdge(v, v - width);
                if (x > 0 && open[v - 1]) g.addEdge(v, v - 1);
                if (x + 1 < width && open[v + 1]) g.addEdge(v, v + 1);
                if (y + 1 < height && open[v + width]) g.addEdge(v, v + width);
            }
            g.closeNode(v);
        }
    }
    _system_.consoleWrite("edges " + g.edges + "\n");
    long total = 0;
    for (int s = 0; s < 20; s++) {
        int start = (s * 7919 + 4000) % (width * height);
        while (!open[start]) start = (start + 1) % (width * height);
        int reached = g.search(start);
        long sum = 0;
        int far = 0;
        for (int i = 0; i < g.nodes; i++) {
            int d = g.dist[i];
            if (d > 0) {
                sum += d;
                if (d > far) far = d;
            }
        }
        total += sum;
        _system_.consoleWrite("start " + start + " reached " + reached + " farthest " + far + " sum " + sum + "\n");
    }
    _system_.consoleWrite("total " + total + "\n");
    return 0;
}
