-- Breadth-first search over a maze: a grid with pseudo-random walls is
-- turned into a graph in compressed adjacency form (offsets and targets in
-- arrays held by a Graph object) and searched from several starts.
local Graph = {}
Graph.__index = Graph

function Graph.new(nodes)
  local first = {}
  for i = 0, nodes do first[i] = 0 end
  return setmetatable({nodes = nodes, first = first, targets = {}, edges = 0, dist = {}, queue = {}}, Graph)
end

-- Edges must be added grouped by source, sources in increasing order.
function Graph:addEdge(from, to)
  self.edges = self.edges + 1
  self.targets[self.edges] = to
  self.first[from + 1] = self.edges
end

function Graph:closeNode(v)
  local first = self.first
  if first[v + 1] < first[v] then first[v + 1] = first[v] end
end

-- Distances from start (-1 where unreachable); returns the number reached.
function Graph:search(start)
  local dist, queue, first, targets = self.dist, self.queue, self.first, self.targets
  for i = 0, self.nodes - 1 do dist[i] = -1 end
  local head, tail = 0, 0
  dist[start] = 0
  tail = tail + 1
  queue[tail] = start
  while head < tail do
    head = head + 1
    local v = queue[head]
    local d = dist[v] + 1
    for e = first[v] + 1, first[v + 1] do
      local w = targets[e]
      if dist[w] < 0 then
        dist[w] = d
        tail = tail + 1
        queue[tail] = w
      end
    end
  end
  return tail
end

local width, height = 300, 300
local open = {}
local seed = 31337
for i = 0, width * height - 1 do
  seed = (seed * 1103515245 + 12345) & 0x7fffffff
  open[i] = (seed >> 8) % 100 >= 28
end
local g = Graph.new(width * height)
for y = 0, height - 1 do
  for x = 0, width - 1 do
    local v = y * width + x
    if open[v] then
      if y > 0 and open[v - width] then g:addEdge(v, v - width) end
      if x > 0 and open[v - 1] then g:addEdge(v, v - 1) end
      if x + 1 < width and open[v + 1] then g:addEdge(v, v + 1) end
      if y + 1 < height and open[v + width] then g:addEdge(v, v + width) end
    end
    g:closeNode(v)
  end
end
print("edges " .. g.edges)
local total = 0
for s = 0, 19 do
  local start = (s * 7919 + 4000) % (width * height)
  while not open[start] do start = (start + 1) % (width * height) end
  local reached = g:search(start)
  local sum, far = 0, 0
  local dist = g.dist
  for i = 0, g.nodes - 1 do
    local d = dist[i]
    if d > 0 then
      sum = sum + d
      if d > far then far = d end
    end
  end
  total = total + sum
  print("start " .. start .. " reached " .. reached .. " farthest " .. far .. " sum " .. sum)
end
print("total " .. total)
