// A video IVR on a board line: answer (a video call gets its H.324 session), show a picture and
// a clip, take the caller's choice, record the caller's camera for five seconds, hang up.
WaitRing(0)
t = 0
GetSysInfoVal("CallType", t)
Print("call type ")
Print(t)
Print("\r\n")
Play("logo.jpg")
Play("welcome.3gp")
keys = ""
GetKeys(keys, 2, 20)
Print("keys " + keys + "\r\n")
Record("caller.3gp", 5)
Hangup()
OnDisconn()
Print("caller hung up\r\n")
Hangup()
