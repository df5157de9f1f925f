// Line 0: a small order book kept in a dictionary, totals worked out by a function,
// texts shaped with the string builtins. Output: _stdout0.txt, rewritten on every run.
function money(cents, text)
{
  whole = cents / 100
  part = cents % 100
  p = ""
  Str(part, 0, 0, p)
  if (part < 10)
    p = "0" + p
  text = ""
  Str(whole, 0, 0, text)
  text = text + "." + p;
}

prices = 0
prices["tea"] = 250
prices["coffee"] = 320
prices["cake"] = 475
order = 0
AnlyStr("tea,cake,coffee,tea", ",", order)

Print("Line ")
Print(_lineNo)
Print(" runs ")
Print(_zssFile)
Print("\r\n")

total = 0
for (item in order)
{
  name = order[item];
  total = total + prices[name];
  label = name
  Upper(label)
  Print(label)
  Print(" ")
}
shown = ""
money(total, shown)
Print("\r\nTotal: ")
Print(shown)
Print("\r\n")

n = 0
Strlen(order, n)
Print("Items: ")
Print(n)
Print(", price list: ")
Print(prices)
Print("\r\n")

today = 0
year = 0
month = 0
day = 0
hhmmss = ""
weekday = 0
today = Datetime(year, month, day, hhmmss, weekday)
nextWeek = ""
AfterDaysDate(today, 7, nextWeek)
Print("Today ")
Print(today)
Print(", a week later ")
Print(nextWeek)
Print("\r\n")
// Wait a while (until the platform quits), then start again from the top.
Sleep(30)
