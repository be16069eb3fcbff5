-- Send-line script: moves every Z value of the program by a fixed amount, for a fixture
-- or a tool that sits higher or lower than the one the program was written for.
--
--   G01 Z-5. F200   is sent as   G01 Z-4.75 F200      (with Z_OFFSET = 0.25)
--
-- Set Z_OFFSET below (in the machine's units). Comments are left alone; blocks without a
-- Z word pass unchanged. Attach it as the machine's OutputFilter (send line script).

local Z_OFFSET = 0.25

-- The line arrives with its end of block; Offset_S puts a block's comment last, so the
-- end of block is taken off first and put back after.
local line = GetIOLine()
local eob = line:match("[\r\n]*$")
SetIOLine(Offset_S("Z", Z_OFFSET, line:sub(1, #line - #eob)) .. eob)
