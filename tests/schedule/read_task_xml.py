#!/usr/bin/python3
"""Reads a task definition with Python's XML parser and prints the values the
Task Scheduler acts on, one "Name<TAB>value" line each (element paths below
the task, in its namespace). Exits 1 when the XML does not parse."""
import sys
import xml.etree.ElementTree as ET

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
PATHS = [
    "RegistrationInfo/Author",
    "Triggers/CalendarTrigger/StartBoundary",
    "Triggers/CalendarTrigger/ScheduleByDay/DaysInterval",
    "Principals/Principal/UserId",
    "Principals/Principal/RunLevel",
    "Settings/StartWhenAvailable",
    "Actions/Exec/Command",
    "Actions/Exec/Arguments",
    "Actions/Exec/WorkingDirectory",
]

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print("parse error: %s" % e)
    sys.exit(1)
if root.tag != "{%s}Task" % NS["t"]:
    print("root is %s" % root.tag)
    sys.exit(1)
print("version\t%s" % root.get("version"))
for path in PATHS:
    found = root.findall("/".join("t:" + p for p in path.split("/")), NS)
    print("%s\t%s" % (path, "|".join(e.text or "" for e in found)))
print("triggers\t%d" % len(list(root.find("t:Triggers", NS))))
print("actions\t%d" % len(list(root.find("t:Actions", NS))))
