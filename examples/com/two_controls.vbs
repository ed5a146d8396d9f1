' Two Quorvane controls in one script: the one named VbsSender hands a text to the one named
' VbsReceiver, which holds it in ReceiveString by the time SendCmdString returns.
'   cscript //nologo two_controls.vbs
Option Explicit

Dim receiver, sender
Set receiver = CreateObject("QuorvaneCTL.Quorvane")
receiver.LocalWindowName = "VbsReceiver"

Set sender = CreateObject("QuorvaneCTL.Quorvane")
sender.LocalWindowName = "VbsSender"
sender.TargetWindowName = "VbsReceiver"

' True means a control of that name was found; the text has been handled when it returns.
If Not sender.SendCmdString("hello from VBScript") Then
  WScript.Echo "no control is named " & sender.TargetWindowName
  WScript.Quit 1
End If
WScript.Echo "received: " & receiver.ReceiveString
