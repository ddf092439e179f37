#!/usr/bin/env python3
"""Checks that the bot's rooms keep their order: a file under agent/bot/<room> includes
headers of its own room and of rooms below it, never of a room above it, and the rooms'
handler table at agent/bot/ may include them all. The order is the one the bot's
CMakeLists.txt builds the rooms in. Prints every wrong include; exit 1 when there is one."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
bot = root / "agent" / "bot"
order_line = re.search(r"set\(LUMAR_BOT_ROOMS([^)]*)\)", (bot / "CMakeLists.txt").read_text())
if not order_line:
    sys.exit("agent/bot/CMakeLists.txt names no LUMAR_BOT_ROOMS")
rooms = order_line.group(1).split()
rank = {room: i for i, room in enumerate(rooms)}
include = re.compile(r'^\s*#\s*include\s+"agent/bot/([^"]+)"', re.M)

faults = []
for path in sorted(bot.rglob("*.[ch]pp")):
    parts = path.relative_to(bot).parts
    if len(parts) == 1:
        continue  # the table above every room
    room = parts[0]
    if room not in rank:
        faults.append(f"{path.relative_to(root)}: the folder {room} is not a room of the bot")
        continue
    for target in include.findall(path.read_text(encoding="utf-8")):
        target_parts = target.split("/")
        if len(target_parts) == 1:
            faults.append(f"{path.relative_to(root)}: includes {target}, which is above every room")
            continue
        other = target_parts[0]
        if other not in rank or rank[other] > rank[room]:
            faults.append(f"{path.relative_to(root)}: {room} includes {target} from the room above it")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
