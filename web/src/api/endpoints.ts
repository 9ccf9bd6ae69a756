import { api } from './instance';
import type { Permission, Role, TokenPair, User } from './types';

export const auth = {
  login: (email: string, password: string) =>
    api.post<TokenPair>('/auth/login', { email, password }),
  logout: (refresh_token: string) => api.post<{ status: string }>('/auth/logout', { refresh_token }),
  me: (signal?: AbortSignal) => api.get<User>('/auth/me', { signal }),
  changePassword: (body: { current_password: string; new_password: string; confirm_password: string }) =>
    api.post<TokenPair>('/auth/change-password', body),
  requestReset: (email: string) =>
    api.post<{ status: string }>('/auth/password-reset/request', { email }),
  confirmReset: (body: { token: string; new_password: string; confirm_password: string }) =>
    api.post<{ status: string }>('/auth/password-reset/confirm', body),
  recover: (body: { email: string; recovery_key: string; new_password: string }) =>
    api.post<TokenPair & { recovery_key: string }>('/auth/recover', body),
};

export const access = {
  users: () => api.get<{ users: User[]; count: number }>('/users'),
  roles: () => api.get<{ roles: Role[]; count: number }>('/roles'),
  permissions: () => api.get<{ permissions: Permission[]; count: number }>('/permissions'),
  onboard: (body: { email: string; name: string; phone: string; role_ids: number[] }) =>
    api.post<{ user: User; temp_password: string }>('/users/onboard', body),
  updateUser: (id: number, body: { name: string; phone: string }) =>
    api.put<{ status: string }>(`/users/${id}`, body),
  deleteUser: (id: number) => api.delete<{ status: string }>(`/users/${id}`),
  resetPassword: (id: number) => api.post<{ temporary_password: string }>(`/users/${id}/reset-password`),
  assignRole: (userId: number, roleId: number) =>
    api.post<{ status: string }>(`/users/${userId}/roles/${roleId}`),
  removeRole: (userId: number, roleId: number) =>
    api.delete<{ status: string }>(`/users/${userId}/roles/${roleId}`),
  createRole: (body: { name: string; description: string; permission_keys: string[] }) =>
    api.post<Role>('/roles', body),
  updateRole: (id: number, body: { name: string; description: string; permission_keys: string[] }) =>
    api.put<{ status: string }>(`/roles/${id}`, body),
  deleteRole: (id: number) => api.delete<{ status: string }>(`/roles/${id}`),
  createPermission: (body: { key: string; description: string }) =>
    api.post<Permission>('/permissions', body),
};
