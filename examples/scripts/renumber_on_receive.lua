-- Receive-line script: renumbers the received program's N words N10, N20, N30 ... as it
-- comes in, so programs punched from different controls all arrive numbered alike.
--
--   N1 G00 X0 Y0     becomes   N10 G00 X0 Y0
--   N2 G01 Z-5.      becomes   N20 G01 Z-5.
--   G01 X10.         stays as it is (a block without an N word keeps none)
--
-- Set STEP below. Attach it as the machine's InputFilter (receive line script).

local STEP = 10

local line = GetIOLine()
if IsLastLine() and line == "" then return end

local lead, rest = line:match("^(%s*)N%d+(.*)$")
if lead then
  Global1 = Global1 + STEP
  SetIOLine(lead .. "N" .. Global1 .. rest)
end
