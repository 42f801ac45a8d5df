// What the queue's parts share: the list, read and written through a ref so that every event works on the latest
// one (`commit` draws it), the speed samples, the timers that take finished rows away, and the tasks the user
// cancelled, about which nothing the back end still reports changes anything.
import type { RefObject } from "react";
import type { QueueEntries, SpeedSample } from "./queue-model";

export interface QueueStore {
  list: RefObject<QueueEntries>;
  commit: (next: QueueEntries) => void;
  samples: RefObject<Map<string, SpeedSample>>;
  timers: RefObject<Map<string, ReturnType<typeof setTimeout>>>;
  cancelled: RefObject<Set<string>>;
  dropTimer: (id: string) => void;
  remove: (id: string) => void;
}
