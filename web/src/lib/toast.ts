import { notifications } from '@mantine/notifications';
import { messageOf } from './errors';

export function toastSuccess(message: string, title?: string): void {
  notifications.show({ color: 'green', title, message, autoClose: 4000 });
}

export function toastError(err: unknown, title = 'Not done'): void {
  notifications.show({ color: 'red', title, message: messageOf(err), autoClose: 7000 });
}
