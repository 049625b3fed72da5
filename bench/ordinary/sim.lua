-- A discrete event simulation of a shop with three tills: customers arrive,
-- queue, are served and leave, and a periodic audit samples the queue.
-- Events are objects of subclasses of Event held in a time-ordered heap.
local Rng = {}
Rng.__index = Rng
function Rng.new(seed) return setmetatable({seed = seed}, Rng) end
function Rng:below(n)
  self.seed = (self.seed * 1103515245 + 12345) & 0x7fffffff
  return (self.seed >> 8) % n
end

local Event = {}
Event.__index = Event
function Event:fire(shop) end
function Event:before(o)
  if self.time ~= o.time then return self.time < o.time end
  return self.seq < o.seq
end

local Arrival = setmetatable({}, {__index = Event})
Arrival.__index = Arrival
function Arrival.new(customer) return setmetatable({time = 0, seq = 0, customer = customer}, Arrival) end
function Arrival:fire(shop)
  shop:arrive(self.customer, self.time)
  if self.customer + 1 < shop.customers then
    shop:schedule(Arrival.new(self.customer + 1), self.time + 1 + shop.rng:below(9))
  end
end

local Departure = setmetatable({}, {__index = Event})
Departure.__index = Departure
function Departure.new(till, arrivedAt)
  return setmetatable({time = 0, seq = 0, till = till, arrivedAt = arrivedAt}, Departure)
end
function Departure:fire(shop)
  shop:depart(self.till, self.arrivedAt, self.time)
end

local Audit = setmetatable({}, {__index = Event})
Audit.__index = Audit
function Audit.new() return setmetatable({time = 0, seq = 0}, Audit) end
function Audit:fire(shop)
  shop.audits = shop.audits + 1
  shop.queueSamples = shop.queueSamples + shop.waitingCount
  if shop.waitingCount > shop.longestQueue then shop.longestQueue = shop.waitingCount end
  if not shop:closed() then shop:schedule(Audit.new(), self.time + 50) end
end

local EventQueue = {}
EventQueue.__index = EventQueue
function EventQueue.new() return setmetatable({heap = {}, size = 0}, EventQueue) end

function EventQueue:add(e)
  local heap = self.heap
  local i = self.size
  self.size = i + 1
  while i > 0 do
    local parent = (i - 1) // 2
    if heap[parent]:before(e) then break end
    heap[i] = heap[parent]
    i = parent
  end
  heap[i] = e
end

function EventQueue:take()
  local heap = self.heap
  local top = heap[0]
  local size = self.size - 1
  self.size = size
  local last = heap[size]
  heap[size] = nil
  local i = 0
  while 2 * i + 1 < size do
    local child = 2 * i + 1
    if child + 1 < size and heap[child + 1]:before(heap[child]) then child = child + 1 end
    if last:before(heap[child]) then break end
    heap[i] = heap[child]
    i = child
  end
  if size > 0 then heap[i] = last end
  return top
end

local Shop = {}
Shop.__index = Shop
function Shop.new(customers)
  return setmetatable({
    customers = customers, rng = Rng.new(2024), events = EventQueue.new(), nextSeq = 0,
    tillBusy = {false, false, false}, tillServed = {0, 0, 0},
    waiting = {}, waitHead = 0, waitingCount = 0,
    served = 0, totalWait = 0, totalStay = 0, longestWait = 0,
    audits = 0, queueSamples = 0, longestQueue = 0, fired = 0,
  }, Shop)
end

function Shop:schedule(e, at)
  e.time = at
  e.seq = self.nextSeq
  self.nextSeq = self.nextSeq + 1
  self.events:add(e)
end

function Shop:closed() return self.served == self.customers end

function Shop:startService(till, arrivedAt, now)
  self.tillBusy[till + 1] = true
  local wait = now - arrivedAt
  self.totalWait = self.totalWait + wait
  if wait > self.longestWait then self.longestWait = wait end
  self:schedule(Departure.new(till, arrivedAt), now + 5 + self.rng:below(11 + till * 4))
end

function Shop:arrive(customer, now)
  for t = 0, 2 do
    if not self.tillBusy[t + 1] then
      self:startService(t, now, now)
      return
    end
  end
  self.waiting[(self.waitHead + self.waitingCount) % 4096] = now
  self.waitingCount = self.waitingCount + 1
end

function Shop:depart(till, arrivedAt, now)
  self.served = self.served + 1
  self.totalStay = self.totalStay + (now - arrivedAt)
  self.tillServed[till + 1] = self.tillServed[till + 1] + 1
  self.tillBusy[till + 1] = false
  if self.waitingCount > 0 then
    local first = self.waiting[self.waitHead]
    self.waitHead = (self.waitHead + 1) % 4096
    self.waitingCount = self.waitingCount - 1
    self:startService(till, first, now)
  end
end

function Shop:run()
  self:schedule(Arrival.new(0), 0)
  self:schedule(Audit.new(), 0)
  while self.events.size > 0 do
    local e = self.events:take()
    e:fire(self)
    self.fired = self.fired + 1
  end
end

local shop = Shop.new(200000)
shop:run()
print("events " .. shop.fired .. " served " .. shop.served)
print("tills " .. shop.tillServed[1] .. " " .. shop.tillServed[2] .. " " .. shop.tillServed[3])
print("wait total " .. shop.totalWait .. " longest " .. shop.longestWait .. " stay total " .. shop.totalStay)
print("audits " .. shop.audits .. " queue samples " .. shop.queueSamples .. " longest queue " .. shop.longestQueue)
