// Clicked alert notifications are not navigated to yet.

import type { NotificationNavigationHost } from "../viewContracts";

export function useNotificationNavigation(_host: NotificationNavigationHost): void {}
