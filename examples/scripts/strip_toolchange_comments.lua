-- Send-line script: takes the comments off tool-change blocks before they go to the
-- control. Some controls stop with an alarm on a comment in an M06 block, or show the
-- CAM system's tool description where the operator expects the tool number.
--
--   N40 T05 M06 (10MM END MILL, 3 FLUTE)   is sent as   N40 T05 M06
--   (TOOL 5 - 10MM END MILL)               a comment-only line next to a tool change
--                                          is not sent at all
--
-- Attach it as the machine's OutputFilter (send line script). The line arrives with its
-- end of block; what the script returns goes out as it is.

local line = GetIOLine()
local eob = line:match("[\r\n]*$")
local text = line:sub(1, #line - #eob)

local function is_tool_change(s)
  return s:find("M0?6%f[^%d]") ~= nil
end

-- Global1 remembers that the previous block was a tool change, so the comment line that
-- CAM systems put right after it goes too.
if is_tool_change(StripComment_S(text)) then
  SetIOLine(StripComment_S(text):gsub("%s+$", "") .. eob)
  Global1 = 1
elseif Global1 == 1 and StripComment_S(text):match("^%s*$") and GetComment_S(text) ~= "" then
  SetIOLine("")
else
  Global1 = 0
end
