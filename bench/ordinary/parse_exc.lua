-- A recursive-descent parser and evaluator for integer expressions over
-- pseudo-random expression texts, some of them damaged on purpose.  Syntax
-- errors and division by zero are raised as error objects, caught per
-- expression and counted.
local ParseError = {}
ParseError.__index = ParseError
local EvalError = {}
EvalError.__index = EvalError

-- Token kinds.
local END, NUMBER, OP, OPEN, CLOSE = 0, 1, 2, 3, 4
local B0, B9, SPACE = string.byte("0"), string.byte("9"), string.byte(" ")
local PLUS, MINUS, STAR, SLASH = string.byte("+"), string.byte("-"), string.byte("*"), string.byte("/")
local LPAREN, RPAREN = string.byte("("), string.byte(")")

local Parser = {}
Parser.__index = Parser
function Parser.new() return setmetatable({src = "", pos = 0, kind = END, number = 0, op = 0, tokenStart = 0}, Parser) end

function Parser:parse(text)
  self.src = text
  self.pos = 1
  self:advance()
  local v = self:expression()
  if self.kind ~= END then error(setmetatable({message = "trailing input", position = self.tokenStart}, ParseError), 0) end
  return v
end

function Parser:advance()
  local src = self.src
  local n = #src
  local pos = self.pos
  while pos <= n and string.byte(src, pos) == SPACE do pos = pos + 1 end
  self.tokenStart = pos - 1
  if pos > n then
    self.pos = pos
    self.kind = END
    return
  end
  local c = string.byte(src, pos)
  if c >= B0 and c <= B9 then
    local v = 0
    while pos <= n do
      c = string.byte(src, pos)
      if c < B0 or c > B9 then break end
      v = v * 10 + (c - B0)
      pos = pos + 1
    end
    self.pos = pos
    self.kind = NUMBER
    self.number = v
    return
  end
  self.pos = pos + 1
  if c == LPAREN then self.kind = OPEN
  elseif c == RPAREN then self.kind = CLOSE
  elseif c == PLUS or c == MINUS or c == STAR or c == SLASH then
    self.kind = OP
    self.op = c
  else
    error(setmetatable({message = "unexpected character", position = self.tokenStart}, ParseError), 0)
  end
end

function Parser:expression()
  local v = self:term()
  while self.kind == OP and (self.op == PLUS or self.op == MINUS) do
    local o = self.op
    self:advance()
    local r = self:term()
    if o == PLUS then v = v + r else v = v - r end
  end
  return v
end

-- Integer division that truncates toward zero.
local function divide(a, b)
  local q = a // b
  if q < 0 and q * b ~= a then q = q + 1 end
  return q
end

function Parser:term()
  local v = self:factor()
  while self.kind == OP and (self.op == STAR or self.op == SLASH) do
    local o = self.op
    self:advance()
    local r = self:factor()
    if o == STAR then
      v = v * r
    else
      if r == 0 then error(setmetatable({message = "division by zero"}, EvalError), 0) end
      v = divide(v, r)
    end
  end
  return v
end

function Parser:factor()
  if self.kind == NUMBER then
    local v = self.number
    self:advance()
    return v
  end
  if self.kind == OPEN then
    self:advance()
    local v = self:expression()
    if self.kind ~= CLOSE then error(setmetatable({message = "missing )", position = self.tokenStart}, ParseError), 0) end
    self:advance()
    return v
  end
  if self.kind ~= OP or self.op ~= MINUS then
    error(setmetatable({message = "operand expected", position = self.tokenStart}, ParseError), 0)
  end
  self:advance()
  return -self:factor()
end

local Rng = {}
Rng.__index = Rng
function Rng.new(seed) return setmetatable({seed = seed}, Rng) end
function Rng:below(n)
  self.seed = (self.seed * 1103515245 + 12345) & 0x7fffffff
  return (self.seed >> 8) % n
end

local function generate(rng, depth)
  if depth == 0 or rng:below(4) == 0 then
    if rng:below(8) == 0 then return "-" .. rng:below(10) end
    return "" .. rng:below(100)
  end
  local ops = "+-*/"
  local left = generate(rng, depth - 1)
  local k = rng:below(4) + 1
  local o = string.sub(ops, k, k)
  local right = generate(rng, depth - 1)
  local text = left .. " " .. o .. " " .. right
  if rng:below(2) == 0 then return "(" .. text .. ")" end
  return text
end

-- Damages a text now and then: a stray character, a lost last character
-- or an unbalanced parenthesis.
local function damage(rng, text)
  local what = rng:below(12)
  if what == 0 then
    local at = rng:below(#text)
    return string.sub(text, 1, at) .. "?" .. string.sub(text, at + 2)
  end
  if what == 1 then return string.sub(text, 1, #text - 1) end
  if what == 2 then return "(" .. text end
  return text
end

local rng = Rng.new(777)
local parser = Parser.new()
local good, syntax, divzero = 0, 0, 0
local sum, positions = 0, 0
for i = 1, 50000 do
  local text = damage(rng, generate(rng, 3))
  local ok, r = pcall(parser.parse, parser, text)
  if ok then
    good = good + 1
    sum = (sum * 31 + r % 1000003) % 1000000007
  elseif getmetatable(r) == ParseError then
    syntax = syntax + 1
    positions = positions + r.position
  elseif getmetatable(r) == EvalError then
    divzero = divzero + 1
  else
    error(r, 0)
  end
end
print("good " .. good .. " syntax " .. syntax .. " divide " .. divzero)
print("checksum " .. sum .. " positions " .. positions)
