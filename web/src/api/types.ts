export interface Permission {
  id: number;
  key: string;
  description: string;
  created_at?: string;
  updated_at?: string;
}

export interface Role {
  id: number;
  name: string;
  description: string;
  created_by_id?: number;
  permissions?: Permission[];
  created_at?: string;
  updated_at?: string;
}

export interface User {
  id: number;
  email: string;
  name: string;
  phone?: string;
  password_change_required?: boolean;
  roles?: Role[];
  created_at?: string;
  updated_at?: string;
}

export interface TokenPair {
  access_token: string;
  refresh_token: string;
  user: Pick<User, 'id' | 'email' | 'name'>;
}

export interface NotificationItem {
  id: string;
  type: string;
  title: string;
  subtitle: string;
  reference_id: string;
  created_at: string;
  link_path: string;
}

export interface NotificationSummary {
  total_count: number;
  items: NotificationItem[];
}
